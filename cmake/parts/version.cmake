# The application's version, as the start-up banner and the shell report it.
target_compile_definitions(calyvane_core PUBLIC CALYVANE_APP_VERSION="${PROJECT_VERSION}")
