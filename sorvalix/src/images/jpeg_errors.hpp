// libjpeg's error manager as the codec uses it, for decoding and encoding:
// libjpeg's errors do not end the process (its own handler calls exit());
// they jump back to the setjmp of the step that called libjpeg, with
// libjpeg's message kept. Its warnings are dropped. Only steps that hold
// plain C data in their frames may be left that way.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace sorvalix::images::detail {

struct JpegFailure {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // Set when the decoding was stopped for its work, not by libjpeg.
    bool limited;
    // Set when the decoding was stopped because its data said so.
    bool stopped;
};

// Makes `failure` the handler of errors and messages, its message empty.
void watch_errors(JpegFailure& failure);

}  // namespace sorvalix::images::detail
