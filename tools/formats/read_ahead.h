#pragma once

// Reading a file on a thread of its own while the records already read are being stored.

#include "tools/formats/record.h"

#include <functional>

namespace tool {

// Runs `read` (which hands each record to the sink it is given) on a second thread and
// passes the records to `sink` on this one, in file order, in batches. An exception from
// `read` reaches the caller after the records read before it; one from `sink` stops the
// reading. Either way the caller sees it once both threads are done.
void readAhead(const std::function<void(const RecordSink &)> &read, const RecordSink &sink);

} // namespace tool
