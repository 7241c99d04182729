// A command body's Result as its answer: the error's text, or the value in the shape its type
// asks for (ordered objects keep their key order, an absent optional text is null).
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include "core/json.h"
#include "core/result.h"
#include "ipc/call.h"

namespace vek::ipc {

template <class T>
Answer answer_of(Result<T> result) {
    if (!result) return Answer::error(result.error());
    if constexpr (std::is_same_v<T, OrderedJson>) {
        return Answer::ordered(std::move(*result));
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        return *result ? Answer::json(Json(std::move(**result))) : Answer::null();
    } else {
        return Answer::json(Json(std::move(*result)));
    }
}

}  // namespace vek::ipc
