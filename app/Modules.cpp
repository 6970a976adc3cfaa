// placeholder until the start-up sequence lands
