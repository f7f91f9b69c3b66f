// How a form field takes the focus, for screen readers.
#pragma once

class wxTextCtrl;

// GTK selects a field's text as the keyboard brings the focus to it, and
// puts the cursor at the end as it does: a cursor that moves as the focus
// arrives is taken by a screen reader (Orca) for the focus itself, and the
// field's label goes unsaid. This field selects its text the same way but
// with the cursor left where it stands, at the start, so that only the
// selection changes; a click still puts the cursor where it clicks. The
// field is reported to the screen reader as it takes the focus, before
// anything the focus change sets off elsewhere in the form.
void SelectOnFocusWithCursorAtStart(wxTextCtrl& field);
