// The stream a scheme answer's body is handed to WebKit through. WebKit reads an answer with
// asynchronous reads, one after another until a read finds nothing, and GIO's own streams finish
// every read on a later main-loop pass: a small answer costs a pass for its data, another for its
// end, and the page is woken for each. This stream finishes at once a read that takes the rest of
// the body or finds it empty, so a body that fits one read leaves with its response and its end
// together; the reads before the last of a larger body still finish a pass apart, so a big answer
// never holds the main loop, and at most two reads are ever nested in one another.
#pragma once

#include <gio/gio.h>

#include <string>

namespace vek::host {

// A new stream that owns `body`; the caller owns the stream (one reference).
GInputStream* answer_stream_new(std::string body);

}  // namespace vek::host
