/*
 * Hands the command line to the GTK app and exits with its result.
 */
#include "platform/gtk/app.hpp"

int main(int argc, char** argv) { return varnoke::gtk::run(argc, argv); }
