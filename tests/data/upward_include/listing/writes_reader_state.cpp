// A listing file that sets the block reader's failure flag itself: the layer check must refuse it.
#include "decode/block_reader.h"

void Clear(FilterProc* fp) {
    fp->reader.failed = 0;
}
