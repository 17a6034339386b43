/* A program using the library as a runtime would: it includes the public
 * header, links the shared object and prints the version text. */
#include <stdio.h>

#include "lurnn.h"

int main(void) {
  printf("%s\n", mirel_ai_get_lib_version());
  return 0;
}
