#pragma once

#include <httplib.h>

namespace uvra::http {

// Headers every answer carries so that the desktop page (a private origin)
// and app frames (opaque origin "null") can read it.
void add_cors_headers(const httplib::Request& request, httplib::Response& response);

// The answer to an OPTIONS preflight, whatever the path.
void answer_preflight(const httplib::Request& request, httplib::Response& response);

}  // namespace uvra::http
