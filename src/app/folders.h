// Folders and files the pages open: a folder in the file manager, a file shown in its folder,
// and the save and folder dialogs.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shell/shell.h"
#include "util/app_error.h"

namespace glimmora {

// Creates the folder (with its missing parents) and opens it in the file manager.
VoidRes open_folder_in_explorer(const std::string& path);

// The save dialog that `pick_save_file` shows: folder, extension and where it opens in, chosen
// path or none out. Tests install one that answers without a dialog; an empty one restores the
// real dialog.
using SavePathPicker = std::function<std::optional<std::string>(
    const std::string& folder, const std::string& extension, const shell::DialogPlace& place)>;
void install_save_path_picker(SavePathPicker picker);

// The folder dialog that `pick_directory` shows, replaceable the same way.
using FolderPicker =
    std::function<std::optional<std::string>(const std::string& start_folder, const shell::DialogPlace& place)>;
void install_folder_picker(FolderPicker picker);

// The folder a folder dialog starts in: `folder` when it is there, else the nearest folder
// above it that is, else the home folder (a save folder on a drive that is gone).
std::string nearest_existing_folder(const std::string& folder);

// A chosen path as a command answers it: a JSON string, or null when none was chosen.
std::string optional_path_json(const std::optional<std::string>& path);

// open_folder, reveal_in_explorer, pick_save_file and pick_directory.
void register_folder_commands();

}  // namespace glimmora
