// What a requester must hear although the connection is gone: a failure answer made while the
// station is off line waits for the next session, and a series under way keeps the notice of its
// cut on disk until its last image is out, so a station stopped or killed meanwhile tells the
// requester once it is back.
#pragma once

#include <memory>
#include <string>

#include <gloox/tag.h>

namespace korvia::relay {

class Notices {
public:
    // Sends the stanza (taken over) now, or keeps it for the next session when that fails.
    static void SendOrKeep(gloox::Tag* stanza);
    // The session is up: sends every kept notice that no series of this run still holds.
    static void TellKept();
    // Folder of the kept notices (under the data root); tests read it.
    static std::string Folder();

    // The notice of a series under way: forgotten when the series ends whole (Done, or the
    // object's end), sent or kept by Tell.
    class Pending {
    public:
        explicit Pending(const gloox::Tag& notice);
        ~Pending();
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
        void Done();
        // The series stopped short: `notice` (taken over) goes out instead of the kept one.
        void Tell(gloox::Tag* notice);

    private:
        std::string file_;
    };
};

}  // namespace korvia::relay
