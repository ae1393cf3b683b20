// An include from the field layer up into the widgets.
#include "core/clock.h"
#include "ui/window1.h"
