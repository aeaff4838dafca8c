// The Markdown library is opened on first use rather than linked: only an answer's citation links
// need it, and linked, its two libraries (with the symbols they bind at load) were mapped and
// relocated before the first frame of every start. Each function the reader calls is defined here
// with the library's own prototype and forwards to its symbol, looked up once.
#include "app/convo/cmark_lazy.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cmark-gfm_version.h>

#include "support/lazy_library.h"

namespace vestral_desktop::app::cmark_lazy {
namespace {

// The extensions register into the core library's list: the core opens first.
constinit dessaro_core::lazy::Libraries<2> cmark(
    "libcmark-gfm", "libcmark-gfm.so." CMARK_GFM_VERSION_STRING,
    "libcmark-gfm-extensions.so." CMARK_GFM_VERSION_STRING);

}  // namespace
}  // namespace vestral_desktop::app::cmark_lazy

#define ORVALIS_CMARK(ret, name, params, args) \
  ORVALIS_LAZY_FN(vestral_desktop::app::cmark_lazy::cmark, 0, ret, name, params, args)

ORVALIS_CMARK(cmark_parser*, cmark_parser_new, (int options), (options))
ORVALIS_CMARK(void, cmark_parser_free, (cmark_parser * parser), (parser))
ORVALIS_CMARK(void, cmark_parser_feed, (cmark_parser * parser, const char* buffer, size_t len),
              (parser, buffer, len))
ORVALIS_CMARK(cmark_node*, cmark_parser_finish, (cmark_parser * parser), (parser))
ORVALIS_CMARK(cmark_syntax_extension*, cmark_find_syntax_extension, (const char* name), (name))
ORVALIS_CMARK(int, cmark_parser_attach_syntax_extension,
              (cmark_parser * parser, cmark_syntax_extension* extension), (parser, extension))
ORVALIS_CMARK(char*, cmark_render_commonmark, (cmark_node * root, int options, int width),
              (root, options, width))
ORVALIS_CMARK(cmark_node*, cmark_node_new, (cmark_node_type type), (type))
ORVALIS_CMARK(void, cmark_node_free, (cmark_node * node), (node))
ORVALIS_CMARK(cmark_node*, cmark_node_next, (cmark_node * node), (node))
ORVALIS_CMARK(cmark_node*, cmark_node_previous, (cmark_node * node), (node))
ORVALIS_CMARK(cmark_node*, cmark_node_parent, (cmark_node * node), (node))
ORVALIS_CMARK(cmark_node*, cmark_node_first_child, (cmark_node * node), (node))
ORVALIS_CMARK(cmark_node_type, cmark_node_get_type, (cmark_node * node), (node))
ORVALIS_CMARK(const char*, cmark_node_get_type_string, (cmark_node * node), (node))
ORVALIS_CMARK(const char*, cmark_node_get_literal, (cmark_node * node), (node))
ORVALIS_CMARK(int, cmark_node_set_literal, (cmark_node * node, const char* content),
              (node, content))
ORVALIS_CMARK(cmark_list_type, cmark_node_get_list_type, (cmark_node * node), (node))
ORVALIS_CMARK(int, cmark_node_get_list_tight, (cmark_node * node), (node))
ORVALIS_CMARK(int, cmark_node_get_fenced,
              (cmark_node * node, int* length, int* offset, char* character),
              (node, length, offset, character))
ORVALIS_CMARK(int, cmark_node_get_start_line, (cmark_node * node), (node))
ORVALIS_CMARK(int, cmark_node_get_start_column, (cmark_node * node), (node))
ORVALIS_CMARK(int, cmark_node_get_end_line, (cmark_node * node), (node))
ORVALIS_CMARK(int, cmark_node_get_end_column, (cmark_node * node), (node))
ORVALIS_CMARK(int, cmark_node_insert_before, (cmark_node * node, cmark_node* sibling),
              (node, sibling))
ORVALIS_CMARK(int, cmark_node_insert_after, (cmark_node * node, cmark_node* sibling),
              (node, sibling))
ORVALIS_CMARK(int, cmark_node_append_child, (cmark_node * node, cmark_node* child), (node, child))
ORVALIS_CMARK(cmark_iter*, cmark_iter_new, (cmark_node * root), (root))
ORVALIS_CMARK(void, cmark_iter_free, (cmark_iter * iter), (iter))
ORVALIS_CMARK(cmark_event_type, cmark_iter_next, (cmark_iter * iter), (iter))
ORVALIS_CMARK(cmark_node*, cmark_iter_get_node, (cmark_iter * iter), (iter))
ORVALIS_CMARK(void, cmark_iter_reset,
              (cmark_iter * iter, cmark_node* current, cmark_event_type event_type),
              (iter, current, event_type))
ORVALIS_LAZY_FN(vestral_desktop::app::cmark_lazy::cmark, 1, void,
                cmark_gfm_core_extensions_ensure_registered, (void), ())

namespace vestral_desktop::app::cmark_lazy {

std::expected<void, std::string> open() { return cmark.open(); }

}  // namespace vestral_desktop::app::cmark_lazy
