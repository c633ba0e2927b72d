// Temporary: keeps the application library non-empty until its modules land.
namespace corvane_app_placeholder { int unused = 0; }
