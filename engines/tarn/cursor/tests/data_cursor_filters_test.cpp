#include "engines/tarn/cursor/tests/cursor_fixture.h"
