/*
 * Holds command handlers by name and runs them. Registration checks an entry against
 * command_infos; a call then goes through try_dispatch, which starts a deferred handler, answers
 * on the calling thread, or posts the work to a pool. The runners turn a handler's exception into
 * an error Answer, so the caller still gets a reply. No lock is taken around the table here, so
 * registration has to be finished before other threads dispatch.
 */
#include "ipc/command_table.h"

#include <atomic>
#include <future>
#include <stdexcept>

#include "core/runtime.h"

namespace vek::ipc {

std::optional<Mode> known_command_mode(std::string_view name) {
    for (const auto& info : command_infos()) {
        if (info.name.size() == name.size() && info.name == name) return info.mode;
    }
    return std::nullopt;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {

std::string body_failed(std::string_view name, std::string_view cause) {
    return "command " + std::string(name) + " failed: " + std::string(cause);
}

}  // namespace

// ArgumentError is caught first because it is itself a std::exception: its text already names the
// command and key, so it goes out as it is, while other failures get the `command <name> failed:`
// prefix.
Answer run_handler(const Handler& handler, const Call& call) {
    try {
        return handler(Args(call));
    } catch (const ArgumentError& e) {
        return Answer::error(e.what());
    } catch (const std::exception& e) {
        // A body must never take the process down; its failure becomes the call's answer.
        return Answer::error(body_failed(call.name, e.what()));
    } catch (...) {
        return Answer::error(body_failed(call.name, kUnknownFailure));
    }
}

// `blocks` matters only for async commands; a sync one runs inline whatever it says.
Placement placement_of(Mode mode, bool blocks) {
    if (mode == Mode::Sync) return Placement::Inline;
    return blocks ? Placement::BlockingPool : Placement::AsyncPool;
}

void run_placed(Placement placement, std::shared_ptr<const Handler> handler, Call call, Responder respond) {
    if (placement == Placement::Inline) {
        respond(run_handler(*handler, call));
        return;
    }
    // The job owns the call and the responder, since it may run after this function has returned.
    auto job = [handler = std::move(handler), call = std::move(call), respond = std::move(respond)] {
        respond(run_handler(*handler, call));
    };
    if (placement == Placement::BlockingPool) {
        blocking_pool().post(std::move(job));
    } else {
        rt_spawn(std::move(job));
    }
}

void run_deferred(const DeferredHandler& handler, const Call& call, Responder respond) {
    // The copies of `once` share this flag, and exchange lets just the first answer through, even
    // with two threads racing. A handler that responds and then throws has its error dropped here.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Responder once = [answered, respond = std::move(respond)](Answer a) {
        if (!answered->exchange(true)) respond(std::move(a));
    };
    try {
        // Args only refers to `call`, so a handler that answers later must copy what it still
        // needs before returning.
        handler(Args(call), once);
    } catch (const ArgumentError& e) {
        once(Answer::error(e.what()));
    } catch (const std::exception& e) {
        once(Answer::error(body_failed(call.name, e.what())));
    } catch (...) {
        once(Answer::error(body_failed(call.name, kUnknownFailure)));
    }
}

// Work posted to the pool runs outside run_handler's catch, so its failures are caught here and
// carry the background prefix instead of the command name.
Answer background_answer(const std::function<Answer()>& job) {
    try {
        return job();
    } catch (const std::exception& e) {
        return Answer::error(std::string(kBackgroundTaskFailed) + e.what());
    } catch (...) {
        return Answer::error(std::string(kBackgroundTaskFailed) + std::string(kUnknownFailure));
    }
}

void answer_on_pool(Responder respond, std::function<Answer()> job) {
    // The answer is built before responding, so a responder that throws is never answered twice.
    blocking_pool().post([respond = std::move(respond), job = std::move(job)] { respond(background_answer(job)); });
}

void CommandTable::add(std::string_view name, Mode mode, Handler handler) {
    insert(name, mode, Entry{mode, std::move(handler), nullptr});
}

void CommandTable::add_deferred(std::string_view name, Mode mode, DeferredHandler handler) {
    insert(name, mode, Entry{mode, nullptr, std::move(handler)});
}

void CommandTable::add_blocking(std::string_view name, Handler handler) {
    insert(name, Mode::Async, Entry{Mode::Async, std::move(handler), nullptr, /*blocks=*/true});
}

void CommandTable::insert(std::string_view name, Mode mode, Entry entry) {
    // Name and mode are checked before anything is stored, so add_blocking on a command listed as
    // Sync throws. A second registration throws too, and the first entry stays.
    auto listed = known_command_mode(name);
    if (!listed) throw std::logic_error("not a command of the surface: " + std::string(name));
    if (*listed != mode) throw std::logic_error("wrong mode for command: " + std::string(name));
    auto [it, inserted] = entries_.emplace(std::string(name), std::make_shared<const Entry>(std::move(entry)));
    if (!inserted) throw std::logic_error("command registered twice: " + std::string(name));
}

bool CommandTable::has(std::string_view name) const { return entries_.contains(name); }

std::vector<std::string> CommandTable::registered_names() const {
    std::vector<std::string> out;
    for (const auto& [name, _] : entries_) out.push_back(name);
    return out;
}

bool CommandTable::dispatch(Call call, Responder respond) const { return try_dispatch(call, respond); }

// On false, `call` and `respond` are untouched and the caller can still use them; dispatch takes
// them by value and does not hand them back.
bool CommandTable::try_dispatch(Call& call, Responder& respond) const {
    auto it = entries_.find(std::string_view(call.name));
    if (it == entries_.end()) return false;
    const auto& entry = it->second;
    if (entry->deferred) {
        // Never blocks: a hop to the pool first would only add a thread wake-up to every call.
        run_deferred(entry->deferred, call, std::move(respond));
        return true;
    }
    auto placement = placement_of(entry->mode, entry->blocks);
    if (placement == Placement::Inline) {
        // The table outlives a synchronous call: nothing needs to hold the entry.
        respond(run_handler(entry->handler, call));
        return true;
    }
    // The handler shares the entry's lifetime, so a task never outlives what it runs.
    std::shared_ptr<const Handler> handler(entry, &entry->handler);
    run_placed(placement, std::move(handler), std::move(call), std::move(respond));
    return true;
}

Answer CommandTable::call_blocking(Call call) const {
    // std::function needs a copyable target and a promise can only be moved, hence the shared_ptr.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    std::string name = call.name;
    bool handled = dispatch(std::move(call), [promise](Answer a) { promise->set_value(std::move(a)); });
    if (!handled) return Answer::error(command_not_found(name));
    // Waits without a time limit, so the handler has to answer at some point, through work that
    // does not need this thread.
    return future.get();
}

}  // namespace vek::ipc
