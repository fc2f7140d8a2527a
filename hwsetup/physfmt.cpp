// Hard disk physical format: menu, unit selection, bad-track list and the
// format run.  (Being written; the entry exists so that HWSETUP links.)
namespace hwsetup {

void physFormat() {}

}  // namespace hwsetup
