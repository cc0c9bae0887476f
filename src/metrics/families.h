#pragma once
// The metric families of one scrape, as prometheus-cpp holds them. Kept out
// of metrics.h so that users of the exposition need not see the library.

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <string>
#include <vector>

#include "metrics/metrics.h"

namespace korbo::metrics {

/// Every family of `f` that has a series, all gauges, in a fixed order;
/// routers in list order. Exposition(f) is the text prometheus-cpp's
/// TextSerializer writes for them, written straight from `f`.
std::vector<prometheus::MetricFamily> Families(const Figures& f);

/// The `router` label of each status, in the same order: the display name,
/// or "NAME (host:port)" for every router whose display name another router
/// shares. A label still taken after that (the same router listed twice)
/// gets " #2", " #3" ... so that no two series collide and Prometheus never
/// rejects a whole scrape over one router.
std::vector<std::string> RouterLabels(const std::vector<monitor::Status>& statuses);

/// Builds the families from the figures of the moment at each Collect, so a
/// scrape never waits for a router. Collect runs on the caller's thread.
class FiguresCollectable final : public prometheus::Collectable {
 public:
  explicit FiguresCollectable(FiguresFunc figures) : figures_(std::move(figures)) {}
  std::vector<prometheus::MetricFamily> Collect() const override;

 private:
  FiguresFunc figures_;
};

}  // namespace korbo::metrics
