#include "graph/network_layout.h"

#include "graph/igraph_library.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vkf {

namespace {

// The same seed for every network: the same history gives the same picture and groups.
constexpr igraph_uint_t seed = 20260301;

// Fruchterman-Reingold's own advice: 500 steps settle a network of a few thousand nodes.
constexpr igraph_integer_t layout_steps = 500;

constexpr igraph_integer_t leiden_rounds = 2;

// A network as igraph holds it, built from the pairs (which it copies).
class IgraphNetwork {
  public:
    IgraphNetwork(const IgraphApi& igraph, std::size_t nodes, std::span<const NodePair> edges)
        : igraph_(igraph) {
        std::vector<igraph_integer_t> ends;
        ends.reserve(edges.size() * 2);
        for (const NodePair& edge : edges) {
            ends.push_back(edge.first);
            ends.push_back(edge.second);
        }
        igraph_vector_int_t view;
        igraph_.vector_int_view(&view, ends.data(), static_cast<igraph_integer_t>(ends.size()));
        check_igraph(igraph_, igraph_.create(&graph_, &view, static_cast<igraph_integer_t>(nodes),
                                             /*directed=*/false));
        igraph_.rng_seed(igraph_.rng_default(), seed);
    }
    ~IgraphNetwork() { igraph_.destroy(&graph_); }
    IgraphNetwork(const IgraphNetwork&) = delete;
    IgraphNetwork& operator=(const IgraphNetwork&) = delete;
    IgraphNetwork(IgraphNetwork&&) = delete;
    IgraphNetwork& operator=(IgraphNetwork&&) = delete;

    [[nodiscard]] const igraph_t* get() const { return &graph_; }

  private:
    const IgraphApi& igraph_;
    igraph_t graph_{};
};

class IntegerVector {
  public:
    explicit IntegerVector(const IgraphApi& igraph) : igraph_(igraph) {
        check_igraph(igraph_, igraph_.vector_int_init(&vector_, 0));
    }
    ~IntegerVector() { igraph_.vector_int_destroy(&vector_); }
    IntegerVector(const IntegerVector&) = delete;
    IntegerVector& operator=(const IntegerVector&) = delete;
    IntegerVector(IntegerVector&&) = delete;
    IntegerVector& operator=(IntegerVector&&) = delete;

    igraph_vector_int_t* get() { return &vector_; }
    [[nodiscard]] igraph_integer_t at(std::size_t i) const { return vector_.stor_begin[i]; }

  private:
    const IgraphApi& igraph_;
    igraph_vector_int_t vector_{};
};

class Matrix {
  public:
    explicit Matrix(const IgraphApi& igraph) : igraph_(igraph) {
        check_igraph(igraph_, igraph_.matrix_init(&matrix_, 0, 0));
    }
    ~Matrix() { igraph_.matrix_destroy(&matrix_); }
    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;
    Matrix(Matrix&&) = delete;
    Matrix& operator=(Matrix&&) = delete;

    igraph_matrix_t* get() { return &matrix_; }
    // Column-major, as igraph keeps it.
    [[nodiscard]] double at(std::size_t row, std::size_t column) const {
        return matrix_.data.stor_begin[column * static_cast<std::size_t>(matrix_.nrow) + row];
    }

  private:
    const IgraphApi& igraph_;
    igraph_matrix_t matrix_{};
};

// Groups numbered by size, the largest first, then by their first node.
std::vector<std::size_t> numbered_by_size(const IntegerVector& membership, std::size_t nodes) {
    std::vector<std::size_t> size(nodes, 0);
    std::vector<std::size_t> first(nodes, nodes);
    for (std::size_t i = 0; i < nodes; ++i) {
        const auto group = static_cast<std::size_t>(membership.at(i));
        ++size[group];
        first[group] = std::min(first[group], i);
    }
    std::vector<std::size_t> order(nodes);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
        return size[a] != size[b] ? size[a] > size[b] : first[a] < first[b];
    });
    std::vector<std::size_t> number(nodes, 0);
    for (std::size_t rank = 0; rank < order.size() && size[order[rank]] > 0; ++rank) {
        number[order[rank]] = rank + 1;
    }
    std::vector<std::size_t> groups(nodes);
    for (std::size_t i = 0; i < nodes; ++i) {
        groups[i] = number[static_cast<std::size_t>(membership.at(i))];
    }
    return groups;
}

}  // namespace

std::vector<std::size_t> network_groups(std::size_t nodes, std::span<const NodePair> edges) {
    if (edges.empty()) {
        // Each alone; Leiden would never settle on a network without an edge.
        std::vector<std::size_t> alone(nodes);
        std::iota(alone.begin(), alone.end(), std::size_t{1});
        return alone;
    }
    const IgraphApi& igraph = igraph_library();
    const IgraphNetwork network(igraph, nodes, edges);
    // Modularity as Leiden's quality: each node weighs its degree, at a resolution of 1 / 2m.
    std::vector<double> degrees(nodes, 0);
    for (const NodePair& edge : edges) {
        ++degrees[edge.first];
        ++degrees[edge.second];
    }
    igraph_vector_t weights;
    igraph.vector_view(&weights, degrees.data(), static_cast<igraph_integer_t>(nodes));
    const double resolution = 1 / (2 * static_cast<double>(edges.size()));
    IntegerVector membership(igraph);
    igraph_integer_t count = 0;
    igraph_real_t quality = 0;
    // Randomness 0.01, as Leiden's authors advise; two rounds, as igraph's own Python module runs it: a run
    // until the groups settle might go on and on, and later rounds move the modularity no further.
    check_igraph(igraph, igraph.community_leiden(network.get(), nullptr, &weights, resolution, 0.01, false,
                                                 leiden_rounds, membership.get(), &count, &quality));
    return numbered_by_size(membership, nodes);
}

std::vector<NetworkPoint> network_layout(std::size_t nodes, std::span<const NodePair> edges) {
    if (nodes == 0) {
        return {};
    }
    const IgraphApi& igraph = igraph_library();
    const IgraphNetwork network(igraph, nodes, edges);
    Matrix places(igraph);
    const double start_temperature = std::sqrt(static_cast<double>(nodes)) / 10;
    check_igraph(igraph, igraph.layout_fruchterman_reingold(network.get(), places.get(), false, layout_steps,
                                                            start_temperature, IGRAPH_LAYOUT_AUTOGRID,
                                                            nullptr, nullptr, nullptr, nullptr, nullptr));
    double left = places.at(0, 0);
    double right = left;
    double top = places.at(0, 1);
    double bottom = top;
    for (std::size_t i = 0; i < nodes; ++i) {
        left = std::min(left, places.at(i, 0));
        right = std::max(right, places.at(i, 0));
        top = std::min(top, places.at(i, 1));
        bottom = std::max(bottom, places.at(i, 1));
    }
    // One scale for both axes keeps the distances true; the narrower side is centred.
    const double span = std::max({right - left, bottom - top, 1e-9});
    const double x_margin = (span - (right - left)) / 2;
    const double y_margin = (span - (bottom - top)) / 2;
    std::vector<NetworkPoint> points(nodes);
    for (std::size_t i = 0; i < nodes; ++i) {
        points[i] = {(places.at(i, 0) - left + x_margin) / span, (places.at(i, 1) - top + y_margin) / span};
    }
    return points;
}

}  // namespace vkf
