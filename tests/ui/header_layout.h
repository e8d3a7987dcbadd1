/* The seam record's layout as one compiler sees it: offsets of every field
 * in declaration order, then the size. Built once as C and once as C++. */
#ifndef ZIVE_TEST_HEADER_LAYOUT_H
#define ZIVE_TEST_HEADER_LAYOUT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LAYOUT_ENTRIES 36

void layout_as_c(size_t out[LAYOUT_ENTRIES]);
void layout_as_cxx(size_t out[LAYOUT_ENTRIES]);
/* The action and flag constants as each language sees them. */
unsigned long constants_as_c(void);
unsigned long constants_as_cxx(void);

#ifdef __cplusplus
}
#endif

#endif
