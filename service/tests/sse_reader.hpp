#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace uvra::testing {

struct SseEvent {
    std::string name;  // the `event:` field; empty for an unnamed event
    std::string data;  // the `data:` lines joined with "\n"
    nlohmann::json json() const { return nlohmann::json::parse(data); }
};

// A client of one event stream over a plain socket, so that a test sees the
// bytes as sent (and can stop reading to play a stalled reader). Parses the
// answer head, undoes chunked transfer coding, and cuts the body into events
// as a browser's event source does.
class SseReader {
public:
    struct Options {
        httplib::Headers headers = {};
        // Shrinks the socket's receive buffer (before connecting, so the
        // window is small from the start); 0 keeps the system's.
        int receive_buffer_bytes = 0;
    };

    // Sends "GET <target>" and reads the answer head. Throws when the
    // server does not answer within the safety timeout.
    SseReader(int port, std::string_view target, const Options& options);
    SseReader(int port, std::string_view target) : SseReader(port, target, Options{}) {}
    ~SseReader();
    SseReader(const SseReader&) = delete;
    SseReader& operator=(const SseReader&) = delete;

    int status() const { return status_; }
    std::string header(const std::string& name) const;
    // The whole body of an answer that is not a stream (Content-Length).
    std::string body();

    // The next event; nothing once the stream has ended (cleanly or cut)
    // without one. Throws std::runtime_error after the safety timeout.
    std::optional<SseEvent> next();
    // The next event other than `heartbeat`.
    std::optional<SseEvent> next_skipping_heartbeats();
    // Reads to the end of the stream and returns how many events came.
    size_t drain();

    // The body so far, transfer coding removed.
    const std::string& transcript() const { return transcript_; }
    // True when the server ended the answer with its last chunk; false when
    // the connection was cut instead.
    bool ended_cleanly() const { return ended_cleanly_; }
    bool ended() const { return ended_; }

private:
    // Receives more bytes; false at the end of the connection.
    bool receive();
    // Moves what was received into the body, undoing the transfer coding.
    void take_received();
    void decode_chunks();
    std::optional<SseEvent> take_event();

    int fd_ = -1;
    int status_ = 0;
    httplib::Headers headers_;
    bool chunked_ = false;
    std::string raw_;      // received, not yet decoded
    std::string pending_;  // decoded, not yet cut into events
    std::string transcript_;
    bool ended_ = false;
    bool ended_cleanly_ = false;
};

}  // namespace uvra::testing
