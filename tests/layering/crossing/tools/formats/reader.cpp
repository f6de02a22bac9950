#include "store/handles.h"
#include "tools/commands/cli.h"
