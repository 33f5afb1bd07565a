#pragma once

// A container that moves the focus with Tab and Shift+Tab through its children in order,
// passing over those that cannot take the focus (labels, hidden or disabled controls).
//
// Containers nest: a nested one hands Tab on to the enclosing one when its own children run
// out, and a child entered by Tab starts at its first control (by Shift+Tab, at its last), so
// a whole screen has one Tab order however its rows are grouped. The outermost container
// wraps around from the last control to the first and back. Other keys go to the focused
// child; mouse events go to every child.
//
// Components that wrap a container without taking Tab themselves (ftxui::Renderer,
// CatchEvent, Container::Tab) keep the order whole; a container that takes Tab itself, such
// as ftxui::Container::Vertical, keeps Tab to its own children.

#include <ftxui/component/component_base.hpp>

namespace zelto::ui {

enum class Layout { Column, Row };

// Children drawn one under the other (Column) or side by side (Row).
ftxui::Component FocusContainer(ftxui::Components children, Layout layout = Layout::Column);

} // namespace zelto::ui
