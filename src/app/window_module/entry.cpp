#include "app/window_module/entry.hpp"

#include "app/ui/qt/app_window.hpp"
#include "app/update_check/built_in_source.hpp"

extern "C" __attribute__((visibility("default"))) void zanur_run_window(const zanur::app::BootOptions* options,
                                                                         zanur::app::WindowResult* result) {
    *result = zanur::ui::qt::run_window(*options, zanur::update_check::built_in_source());
}
