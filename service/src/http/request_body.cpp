#include "http/request_body.hpp"

namespace uvra::http {

namespace {

// Counts the bytes of a body against the limit as they arrive.
class Budget {
public:
    explicit Budget(size_t max_bytes) : left_(max_bytes) {}

    // False, for good, once more than the limit has arrived.
    bool take(size_t size) {
        if (size > left_) {
            exceeded_ = true;
            return false;
        }
        left_ -= size;
        return true;
    }
    bool exceeded() const { return exceeded_; }

private:
    size_t left_;
    bool exceeded_ = false;
};

// A refused body may have been left unread, or read only in part, so what
// follows on the connection need not be the start of a request: the answer
// tells the client to close it. (The library decides this from the
// request's own header.) The library itself gives a handler no way to close
// it: until the client does, the rest of its body is read as further
// requests of that same client, which are refused and count against the
// connection's keep-alive limit. Other sites' pages cannot get here:
// browsers send bodies with a length, which the library skips whole, and the
// preflight does not allow them a Content-Encoding.
void close_after_answer(httplib::Request& request) {
    request.headers.erase("Connection");
    request.set_header("Connection", "close");
}

}  // namespace

StreamedBody::StreamedBody(const httplib::Request& request, const httplib::Response& response,
                           const httplib::ContentReader& reader, size_t max_bytes)
    : request_(const_cast<httplib::Request&>(request)), response_(response), reader_(reader), max_bytes_(max_bytes) {}

StreamedBody::~StreamedBody() {
    if (!read_) close_after_answer(request_);
}

std::optional<int> StreamedBody::read_multipart(const PartStart& start, const PartBytes& bytes) {
    if (!request_.is_multipart_form_data()) return 400;
    Budget budget(max_bytes_);
    std::exception_ptr failure;
    // Exceptions must not unwind through the library's reading loop: they
    // stop it and are thrown once it has returned.
    const bool read = reader_(
        [&](const httplib::MultipartFormData& part) {
            try {
                start(part);
                return true;
            } catch (...) {
                failure = std::current_exception();
                return false;
            }
        },
        [&](const char* data, size_t size) {
            if (!budget.take(size)) return false;
            try {
                bytes(std::string_view(data, size));
                return true;
            } catch (...) {
                failure = std::current_exception();
                return false;
            }
        });
    if (failure) std::rethrow_exception(failure);
    if (read && !budget.exceeded()) {
        read_ = true;
        return std::nullopt;
    }
    if (budget.exceeded()) return 413;
    return response_.status >= 400 ? response_.status : 400;
}

std::optional<int> read_request_body(const httplib::Request& request, const httplib::Response& response,
                                     const httplib::ContentReader& reader, size_t max_bytes) {
    // The Request is owned, non-const, by the library's connection loop;
    // only the handler interface hands it out as const. Handlers read the
    // body from it, as they would had the library read it.
    auto& owned = const_cast<httplib::Request&>(request);
    Budget budget(max_bytes);
    bool read = false;
    if (request.is_multipart_form_data()) {
        // Parts land in `files`, as the library itself would put them.
        // (The plain reader cannot be used here: the library would hand
        // the parts to a receiver that does not exist.)
        auto current = owned.files.end();
        read = reader(
            [&owned, &current](const httplib::MultipartFormData& part) {
                current = owned.files.emplace(part.name, part);
                return true;
            },
            [&budget, &owned, &current](const char* data, size_t size) {
                if (!budget.take(size)) return false;
                if (current != owned.files.end()) current->second.content.append(data, size);
                return true;
            });
    } else {
        read = reader([&budget, &owned](const char* data, size_t size) {
            if (!budget.take(size)) return false;
            owned.body.append(data, size);
            return true;
        });
    }
    if (read && !budget.exceeded()) return std::nullopt;
    close_after_answer(owned);
    if (budget.exceeded()) return 413;
    return response.status >= 400 ? response.status : 400;
}

}  // namespace uvra::http
