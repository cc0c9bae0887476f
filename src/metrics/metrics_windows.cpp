// prometheus-cpp, civetweb and yaml-cpp are not built for Windows here, so
// the Windows core has no metrics endpoint; these say so rather than fail
// to link.
#include "metrics/metrics.h"

namespace korbo::metrics {
namespace {

constexpr const char* kNotHere = "metrics: the endpoint is not part of the Windows build";

}  // namespace

std::string Exposition(const Figures&) { return {}; }

struct ExpositionWriter::Impl {};
ExpositionWriter::ExpositionWriter() = default;
ExpositionWriter::~ExpositionWriter() = default;
std::string ExpositionWriter::Text(const Figures&) { return {}; }
std::optional<std::string> ExpositionWriter::Gzip(const Figures&) { return std::nullopt; }

base::Result<WebConfig> ReadWebConfig(const std::string&) { return base::Error::New(kNotHere); }

struct Endpoint::Impl {};

Endpoint::Endpoint() = default;
Endpoint::~Endpoint() = default;

base::Result<std::unique_ptr<Endpoint>> Endpoint::Start(EndpointOptions) {
  return base::Error::New(kNotHere);
}

std::string Endpoint::Address() const { return {}; }
bool Endpoint::TLS() const { return false; }
bool Endpoint::Auth() const { return false; }

}  // namespace korbo::metrics
