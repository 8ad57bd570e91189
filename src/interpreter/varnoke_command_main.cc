// varnoke-command: the command interpreter that carries out varnoke's lines.
int main() { return 0; }
