// DataRequest: the fit request for one JSON value (the json_data input
// kind, and the JSON content of a context group).
//
// The value is kept as its canonical snapshot (integral floats become
// integers) and renders as compact JSON. With the "folded" representation
// and compression asked for, it renders through the compression pipeline
// restricted to the two reversible JSON folds, and every such rendering is
// proven to decode back to the value before it is accepted. It has no
// selectable groups. Immutable after construction.
#ifndef KESTRUNE_REQUEST_DATA_REQUEST_H_
#define KESTRUNE_REQUEST_DATA_REQUEST_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fit/fit_request.h"
#include "json/value.h"

namespace kestrune {

struct DataRendering {
  std::string text;
  std::vector<std::string> transforms;  // names of the applied transforms, in report order
};

class DataRequest final : public FitRequest {
 public:
  // Maps "json" (fold off) and "folded" (fold on); anything else is
  // InvalidInput "unsupported data representation".
  static FitResult<std::unique_ptr<DataRequest>> data(json::Value value,
                                                      std::string_view representation);

  // Snapshot, the folded-frame check (folded only), then the secret scan.
  static FitResult<std::unique_ptr<DataRequest>> New(json::Value value, bool fold);

  // The compact JSON, or with `compress` and fold the pipeline's output.
  FitResult<DataRendering> rendered(bool compress) const;

  const json::Value& value() const { return value_; }
  bool fold() const { return fold_; }

  const std::vector<SourceGroup>& source_groups() const override { return no_groups_; }
  std::optional<std::string_view> scoring_query() const override { return std::nullopt; }
  std::string fixed_guide_bytes() const override;
  FitResult<RenderedRequest> render(const std::vector<std::string>& selection,
                                    bool compress) const override;
  FitStatus validate(const RenderedRequest& rendered,
                     const std::vector<std::string>& selection) const override;

 private:
  DataRequest(json::Value value, bool fold) : value_(std::move(value)), fold_(fold) {}

  json::Value value_;
  bool fold_;
  std::vector<SourceGroup> no_groups_;
};

}  // namespace kestrune

#endif  // KESTRUNE_REQUEST_DATA_REQUEST_H_
