#include "store/recordset.h"
