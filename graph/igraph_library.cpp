/*
 * Loads igraph at run time and keeps its functions in one table for the whole process. The first
 * call of igraph_library fills the table through open_igraph, and later calls reuse the result.
 * Callers pass the codes igraph returns to check_igraph, which turns a failure into an exception.
 */
#include "graph/igraph_library.h"

#include "base/shared_library.h"

#include <stdexcept>
#include <string>

namespace vkf {

namespace {

const IgraphApi* open_igraph() {
    // Kept mapped to the end: its globals hold memory it never gives back (its handlers' and random
    // numbers' state), which would read as leaked once it was unmapped.
    static const SharedLibrary library("libigraph.so.3", true);
    if (!library.is_open()) {
        return nullptr;
    }
    // Static, since the pointer returned below must outlive this call.
    static IgraphApi api;
    // The chain stops at the first name not found, so a library that lacks even one of these
    // functions counts as absent, and callers never meet a half-filled table.
    const bool found =
        library.look_up("igraph_set_error_handler", api.set_error_handler) &&
        library.look_up("igraph_set_warning_handler", api.set_warning_handler) &&
        library.look_up("igraph_error_handler_ignore", api.error_handler_ignore) &&
        library.look_up("igraph_warning_handler_ignore", api.warning_handler_ignore) &&
        library.look_up("igraph_strerror", api.strerror) &&
        library.look_up("igraph_rng_default", api.rng_default) &&
        library.look_up("igraph_rng_seed", api.rng_seed) &&
        library.look_up("igraph_vector_int_view", api.vector_int_view) &&
        library.look_up("igraph_vector_view", api.vector_view) &&
        library.look_up("igraph_vector_int_init", api.vector_int_init) &&
        library.look_up("igraph_vector_int_destroy", api.vector_int_destroy) &&
        library.look_up("igraph_matrix_init", api.matrix_init) &&
        library.look_up("igraph_matrix_destroy", api.matrix_destroy) &&
        library.look_up("igraph_create", api.create) && library.look_up("igraph_destroy", api.destroy) &&
        library.look_up("igraph_layout_fruchterman_reingold", api.layout_fruchterman_reingold) &&
        library.look_up("igraph_community_leiden", api.community_leiden);
    if (!found) {
        return nullptr;
    }
    // igraph's own handlers print and abort the program; its failures come back as codes instead.
    api.set_error_handler(api.error_handler_ignore);
    api.set_warning_handler(api.warning_handler_ignore);
    return &api;
}

}  // namespace

const IgraphApi& igraph_library() {
    // Opened once, and a null is kept as well: after a failed opening each later call throws the
    // same sentence without trying again.
    static const IgraphApi* const api = open_igraph();
    if (api == nullptr) {
        throw std::runtime_error(
            "The report and graph --communities need igraph (libigraph.so.3, the package libigraph3), which "
            "could "
            "not be opened.");
    }
    return *api;
}

// Takes the table as a parameter because the text for a code comes from the loaded library itself.
void check_igraph(const IgraphApi& igraph, igraph_error_t code) {
    if (code != IGRAPH_SUCCESS) {
        throw std::runtime_error(std::string("igraph could not lay out the network or find its groups: ") +
                                 igraph.strerror(code) + ".");
    }
}

}  // namespace vkf
