#include "store/handles.h"
