// CPUModel, a row of the device database's `processors` table, looked up by
// id or by the brand string the processor reports.
#ifndef BASE_GADGET_CPU_MODEL_H_
#define BASE_GADGET_CPU_MODEL_H_

#include <memory>
#include <string>

#include "base/gadget/model.h"

namespace gadget {

class CPUModel : public Model {
 public:
  CPUModel();
  ~CPUModel() override;

  [[nodiscard]] std::string platform() const override;  // "processor"
  [[nodiscard]] std::string table() const override;     // "processors"

  // The processor with this id; empty when there is none.
  static std::shared_ptr<CPUModel> lookup(int id);
  // The processor whose identifier row holds `brand` with blanks, tabs and
  // line breaks trimmed from both ends (compared exactly); empty when none.
  static std::shared_ptr<CPUModel> lookup(const std::string& brand);

  int cores = 0;
  int threads = 0;
  int frequency = 0;
  std::string codename;
  std::string package;
};

}  // namespace gadget

#endif  // BASE_GADGET_CPU_MODEL_H_
