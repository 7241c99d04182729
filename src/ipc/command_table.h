// The command table: the 165 command names as data, exact-name dispatch and the two
// adapter shapes (synchronous on the calling thread, asynchronous as one pool task).
// Each area adds its commands with add(); a name outside the 165 is a programming error.
// Asynchronous bodies that wait on files, processes, databases or the network register with
// add_blocking: they run on the blocking pool, so the async pool stays free for the rest.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ipc/args.h"
#include "ipc/call.h"
#include "ipc/command_names.h"

namespace vek::ipc {

// A command body: decodes what it needs through Args and answers once.
using Handler = std::function<Answer(const Args&)>;
// A body that answers later, from whichever thread the answer becomes known on (a stream
// read answered by the thread that received the data), so no task sits blocked meanwhile.
// It runs at once on the dispatching thread and must not block there; it calls the responder
// once, and if it throws first, the adapter answers the failure.
using DeferredHandler = std::function<void(const Args&, Responder)>;

// The listed mode of a known command name.
std::optional<Mode> known_command_mode(std::string_view name);

// "Command <name> not found"
std::string command_not_found(std::string_view name);

class CommandTable {
public:
    // Registers a command; throws std::logic_error for an unknown or duplicate name.
    void add(std::string_view name, Mode mode, Handler handler);
    void add_deferred(std::string_view name, Mode mode, DeferredHandler handler);
    // An asynchronous command whose body blocks: it runs and answers on the blocking pool.
    void add_blocking(std::string_view name, Handler handler);

    bool has(std::string_view name) const;
    std::size_t size() const { return entries_.size(); }
    std::vector<std::string> registered_names() const;

    // Routes the call by exact name. false: not handled, nothing answered.
    bool dispatch(Call call, Responder respond) const;
    // The same, taking the call and the responder only when the name is handled: on false
    // both are left as they were, for the caller's own answer.
    bool try_dispatch(Call& call, Responder& respond) const;

    // Runs a call to completion on this thread (tests and vekctl): answers or not-found error.
    Answer call_blocking(Call call) const;

private:
    struct Entry {
        Mode mode;
        Handler handler;
        DeferredHandler deferred;  // set instead of handler
        bool blocks = false;       // an async body that runs on the blocking pool
    };
    void insert(std::string_view name, Mode mode, Entry entry);
    // Looked up by the name in place, without a copy of it.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    std::unordered_map<std::string, std::shared_ptr<const Entry>, NameHash, std::equal_to<>> entries_;
};

// Where an adapter runs a body.
enum class Placement { Inline, AsyncPool, BlockingPool };
// Synchronous bodies run inline, asynchronous ones on the async pool unless they block.
Placement placement_of(Mode mode, bool blocks);

// Runs a handler the way an adapter does: argument errors become their text, anything else
// the body throws becomes "command <name> failed: <cause>" instead of a crash.
Answer run_handler(const Handler& handler, const Call& call);
// Runs the handler where `placement` says and answers once through respond.
void run_placed(Placement placement, std::shared_ptr<const Handler> handler, Call call, Responder respond);
// The same for a deferred body; the responder answers at most once.
void run_deferred(const DeferredHandler& handler, const Call& call, Responder respond);
// Runs a background job to its answer: anything it throws becomes
// "background task failed: <cause>".
Answer background_answer(const std::function<Answer()>& job);
// Runs job on the blocking pool and answers with its result there: for deferred bodies whose
// work may wait a long time.
void answer_on_pool(Responder respond, std::function<Answer()> job);

}  // namespace vek::ipc
