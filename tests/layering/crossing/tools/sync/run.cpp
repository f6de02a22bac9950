#include "tools/commands/cli.h"
