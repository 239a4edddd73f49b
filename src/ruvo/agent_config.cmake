# Agent configuration, memory settings, memory server and model list (part of velmo_ruvo).
target_sources(velmo_ruvo PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/memory_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hindsight.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_config_commands.cpp)
