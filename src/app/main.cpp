// Program entry: the toolkit's declaration supplies main().
#include "tabulo_app.h"

wxIMPLEMENT_APP(TabuloApp);
