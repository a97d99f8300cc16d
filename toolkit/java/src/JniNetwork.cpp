// natives for associations
