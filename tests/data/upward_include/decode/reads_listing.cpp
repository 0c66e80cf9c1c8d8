// A decoder file that reaches up into the listing: the layer check must refuse it.
#include "decode/block_reader.h"
#include "listing/listing_call.h"
