// The session target's renderer: the utility's few screens, drawn at every key, are the console
// target's to check, which has the console and the renderer both; drawn here they cost more than
// the session's disk. A frame is only the bell, so a session costs what its load and store do.
// Linked before the library, whose renderer is then never taken.
#include "platform/host/renderer.h"

namespace host {

Renderer::Renderer(const std::string&, bool erase_fills_background)
    : erase_fills_background_(erase_fills_background) {}

Renderer::~Renderer() = default;

std::string Renderer::frame(pc98::Console& console, int, int) {
  return console.take_bell() ? "\a" : "";
}

}  // namespace host
