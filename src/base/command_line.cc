#include "base/command_line.h"

void CommandLine::append_switch(const std::string& name) { args_.push_back(name); }

void CommandLine::append_switch(const std::string& name, const std::string& value) {
  args_.push_back(name);
  args_.push_back(value);
}

void CommandLine::append_argument(const std::string& argument) { args_.push_back(argument); }
