#include "store/inuse.h"
