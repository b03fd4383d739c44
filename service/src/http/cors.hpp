#pragma once

#include <httplib.h>

namespace uvra::http {

// Headers every answer carries so that the desktop page (a private origin)
// and app frames (opaque origin "null") can read it; none on the test hooks.
void add_cors_headers(const httplib::Request& request, httplib::Response& response);

// The answer to an OPTIONS preflight, whatever the path.
void answer_preflight(const httplib::Request& request, httplib::Response& response);

// Answers 403 and returns true for a request to the test hooks (/__test/)
// that carries an Origin header, that is, one a web page made.
bool refuse_pages_on_test_hooks(const httplib::Request& request, httplib::Response& response);

}  // namespace uvra::http
