// The AI style and output-ratio commands, and the same operations for the scrolling capture's
// toolbar.
#pragma once

#include <string>

#include "ai/styles.h"
#include "util/app_error.h"

namespace glimmora {

// Makes `id` the chosen style (the setting `aiStyle`) when the catalog in force has it, else
// "请先更新风格"; tells every window ("glimmora://style-selected") and answers the id. A failed
// save of settings.json is answered and changes nothing.
Res<std::string> select_style(const std::string& id);

// Makes `ratio` the chosen output ratio (`aiOutputRatio`) when it is one, else "不支持的输出比例";
// tells every window ("glimmora://output-ratio") and answers the ratio.
Res<std::string> set_ai_output_ratio(const std::string& ratio);

// The style the next restyling uses: the chosen one in the catalog in force, else the built-in.
Style current_style_now();

// style_catalog, select_style, sync_styles, set_ai_output_ratio.
void register_style_commands();

}  // namespace glimmora
