// The SDK's header names Windows' own <eventtoken.h> with the case MSVC's
// headers have; MinGW-w64 ships it in lower case.
#pragma once
#include <eventtoken.h>
