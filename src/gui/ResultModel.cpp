#include "gui/ResultModel.h"
