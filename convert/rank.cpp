// The rank rule: reads a tensor's rank back from its four dims, where a
// lower-rank tensor fills the outermost dims and has its absent inner dims 1.
#include "lurnn.h"

unsigned char cal_dim(unsigned short n, unsigned short c, unsigned short h, unsigned short w) {
  (void)n;  // the batch dim never decides the rank
  if (w == 1 && h == 1) return c != 1 ? 2 : 1;
  if (w == 1 && h != 1 && c != 1) return 3;
  return 4;
}
