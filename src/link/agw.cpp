#include "link/link_config.h"
namespace velmora {
std::unique_ptr<l2_driver> make_agw_driver(const link_config_t&) { return nullptr; }
}
