/* The seam header compiled as C (strict, pedantic). */
#include "native_editor.h"
#include "header_layout.h"

_Static_assert(sizeof(float) == 4, "32-bit floats cross the seam");

#define LAYOUT_FN layout_as_c
#define CONSTANTS_FN constants_as_c
#include "header_layout_body.inc"
