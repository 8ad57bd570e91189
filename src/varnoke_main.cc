// varnoke: pages the board's operator. The run is assembled in paging/run.
int main() { return 0; }
