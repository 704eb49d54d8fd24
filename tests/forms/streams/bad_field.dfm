object Test1: TTestForm
  object Button1: TButton
  end
  object Button2: TButton
  end
  object Memo1: TMemo
  end
end
