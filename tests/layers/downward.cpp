// Includes of this layer and below it only.
#include "core/clock.h"
#include "page/bookingpage.h"
#include "beside.h"
