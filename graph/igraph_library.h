#pragma once
// igraph's C library, opened at its first use: linked outright it would load some twenty libraries
// (BLAS, LAPACK, GLPK, ICU, …) into every vkfriends-history command, where only the report and
// graph --communities use it.
#include <igraph.h>

namespace vkf {

// The igraph functions the network's layout and groups call, looked up once.
struct IgraphApi {
    decltype(&igraph_set_error_handler) set_error_handler = nullptr;
    decltype(&igraph_set_warning_handler) set_warning_handler = nullptr;
    igraph_error_handler_t* error_handler_ignore = nullptr;
    igraph_warning_handler_t* warning_handler_ignore = nullptr;
    decltype(&igraph_strerror) strerror = nullptr;
    decltype(&igraph_rng_default) rng_default = nullptr;
    decltype(&igraph_rng_seed) rng_seed = nullptr;
    decltype(&igraph_vector_int_view) vector_int_view = nullptr;
    decltype(&igraph_vector_view) vector_view = nullptr;
    decltype(&igraph_vector_int_init) vector_int_init = nullptr;
    decltype(&igraph_vector_int_destroy) vector_int_destroy = nullptr;
    decltype(&igraph_matrix_init) matrix_init = nullptr;
    decltype(&igraph_matrix_destroy) matrix_destroy = nullptr;
    decltype(&igraph_create) create = nullptr;
    decltype(&igraph_destroy) destroy = nullptr;
    decltype(&igraph_layout_fruchterman_reingold) layout_fruchterman_reingold = nullptr;
    decltype(&igraph_community_leiden) community_leiden = nullptr;
};

// igraph, its errors handed back as codes rather than ending the program. Throws the user's sentence
// when the library (libigraph.so.3, the package libigraph3) cannot be opened.
const IgraphApi& igraph_library();

// Throws the user's sentence for an igraph function's failure; does nothing for IGRAPH_SUCCESS.
void check_igraph(const IgraphApi& igraph, igraph_error_t code);

}  // namespace vkf
