#include "tools/sync/run.h"
