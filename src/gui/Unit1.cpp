#include "gui/Unit1.h"
