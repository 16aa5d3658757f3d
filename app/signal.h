#pragma once

#include "app/busy_input.h"
#include "app/exception_handler.h"

#include <glib-object.h>

#include <exception>
#include <type_traits>

namespace vkf {

namespace detail {

template <auto Method>
struct SignalTrampoline;

// Tells the input filter that a handler has ended, when it goes out of scope.
struct HandlerEnd {
    HandlerEnd() = default;
    HandlerEnd(const HandlerEnd&) = delete;
    HandlerEnd& operator=(const HandlerEnd&) = delete;
    HandlerEnd(HandlerEnd&&) = delete;
    HandlerEnd& operator=(HandlerEnd&&) = delete;
    ~HandlerEnd() { handler_ended(); }
};

// GTK calls `call` with the signal's own arguments and the user data, which is the object.
// Nothing may unwind through GTK's C frames, so every exception stops here and goes to the
// application-wide handler.
template <typename Object, typename Result, typename... Args, Result (Object::*Method)(Args...)>
struct SignalTrampoline<Method> {
    static Result call(Args... args, gpointer object) noexcept {
        if (!program_terminating()) {
            try {
                // Ends with the try block, so before an error is shown below: presses made while
                // the handler was busy are dropped and cannot answer the error dialog unseen.
                const HandlerEnd end;
                return (static_cast<Object*>(object)->*Method)(args...);
            } catch (...) {
                handle_exception(std::current_exception());
            }
        }
        if constexpr (!std::is_void_v<Result>) {
            return Result{};
        }
    }
};

}  // namespace detail

// Connects `signal` of `instance` to the member function `Method` of `object`; the object must
// outlive the connection (a window's handlers live as long as its widgets).
template <auto Method, typename Object>
gulong connect_signal(gpointer instance, const char* signal, Object* object) {
    return g_signal_connect(instance, signal, G_CALLBACK(&detail::SignalTrampoline<Method>::call), object);
}

}  // namespace vkf
