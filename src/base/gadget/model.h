// gadget::Model, one row of the device-model database (Macs, iOS and Android
// devices, processors), and the by-platform lookup over its subclasses.
// Lookups that find no row return an empty pointer.
#ifndef BASE_GADGET_MODEL_H_
#define BASE_GADGET_MODEL_H_

#include <memory>
#include <string>
#include <vector>

namespace gadget {

class Model {
 public:
  Model();
  virtual ~Model();

  // "ios", "mac", "android" or "processor".
  [[nodiscard]] virtual std::string platform() const = 0;

  // The models of the same table whose `family` equals this one's, this
  // model included, in the engine's row order. Rows whose by-id lookup finds
  // nothing are skipped.
  virtual std::vector<std::shared_ptr<Model>> similar();

  // The table the model's rows live in.
  [[nodiscard]] virtual std::string table() const = 0;

  // The by-id lookup of the class whose platform() equals `platform`
  // exactly ("ios", "android", "processor", "mac"); empty for any other
  // text, without touching the database.
  static std::shared_ptr<Model> lookup(const std::string& platform, int id);

  int id = 0;
  std::string name;
  std::string description;
  std::string family;
};

}  // namespace gadget

#endif  // BASE_GADGET_MODEL_H_
