#include "gui/InfoList.h"
