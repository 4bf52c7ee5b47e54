// Entry of the agent; the flows live in agent_main.
int main() { return 1; }
