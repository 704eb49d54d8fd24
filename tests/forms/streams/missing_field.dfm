object Test1: TTestForm
  object Button1: TButton
  end
end
