// The page scripts of the browser commands, each one expression evaluated as it is (those
// that take values are built by the functions below). Page globals they share: the element
// registry window.__vekAgentRefs (number → element), window.__vaIds (element → number),
// window.__vaNext (the last number given), and the overlay host window.__vaHost with its
// closed shadow root window.__vaRoot, marked by the expando __vaOverlay.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vek::browser {

// Numbers the interactive elements and answers the JSON text {title, url, text, refs}.
std::string_view page_snapshot_script();
// The body's innerText with runs of three or more line breaks folded to two.
std::string_view page_text_script();
// Wraps an expression so that errors the page throws meanwhile are collected and a promise
// that never settles gives up after 10 s.
std::string eval_report_wrapper(std::string_view expression);
// Removes every child of the overlay's shadow root.
std::string_view clear_overlay_script();
// Draws an "eN" box over each visible referenced element (at most 150).
std::string_view label_overlay_script();
std::string_view remove_labels_script();
// Scrolls element n to the centre and answers "[x, y]" of its centre, or null when gone.
// A box-less element (display none) answers "hidden".
std::string locate_element_script(std::uint64_t n);
// Draws the labelled orange box around element n and marks the tab's title.
std::string highlight_script(std::uint64_t n, std::string_view label);
// Focuses element n and selects its content; "ok" or "gone".
std::string focus_script(std::uint64_t n);
// Fires "change" on element n and answers its value (or text); also whether it is a password field.
std::string read_back_script(std::uint64_t n);
// Chooses the option of element n whose value or trimmed text is `wanted`; "ok", "nooption", "gone".
std::string select_script(std::uint64_t n, std::string_view wanted);
// The element at a point: {id, x, y, target} or {outside, x, y} as JSON text.
std::string point_lookup_script(double x, double y, bool full_page);

}  // namespace vek::browser
